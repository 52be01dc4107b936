-- Business rows of the view engine's sample views (MariaDB): 120 sales rows
-- over two regions and six cities, two keyed tables for the merge of report
-- SQLs and the pivot example.
create table eng_sales (
  engid integer primary key, region varchar(20), city varchar(20), qty numeric(14,2),
  amount numeric(14,2), saledate date);
insert into eng_sales (engid, region, city, qty, amount, saledate)
  with recursive s(g) as (select 1 union all select g + 1 from s where g < 120)
  select g, case when g <= 60 then 'North' else 'South' end, concat('C', floor((g - 1) / 20) + 1), 1, g,
         date_add('2026-01-01', interval g day)
  from s;

create table eng_a (k integer primary key, va numeric(14,2));
insert into eng_a (k, va) values (1, 10), (2, 20), (4, 40), (9, 90), (10, 100);
create table eng_b (k integer primary key, vb numeric(14,2));
insert into eng_b (k, vb) values (2, 2), (3, 3), (9, 9), (10, 1);

create table eng_pivotsrc (ord integer primary key, region varchar(10), month varchar(10),
  qty numeric(14,2), amount numeric(14,2));
insert into eng_pivotsrc values (1, 'N', 'Jan', 10, 100), (2, 'N', 'Feb', 5, 50), (3, 'S', 'Jan', 1, 10);
