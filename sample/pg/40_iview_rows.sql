-- Rows of the view operations' sample views (PostgreSQL): 3,000 sales over
-- two regions and six cities.
create table iv_sales (
  ivid integer primary key, region varchar(20), city varchar(20), amount numeric(14,2));
insert into iv_sales (ivid, region, city, amount)
  select g, case when g <= 1500 then 'East' else 'West' end, 'K' || ((g - 1) / 500 + 1), g
  from generate_series(1, 3000) g;
