-- Rows of GetLView's sample list views (PostgreSQL): 3,000 sales over six
-- cities in two regions, and the structures' definitions (compressed).
create table lvsale (
  lvsaleid integer primary key, docno varchar(20), customer varchar(40), city varchar(20),
  qty integer, amount numeric(14,2), saledate date);
insert into lvsale (lvsaleid, docno, customer, city, qty, amount, saledate)
  select g, 'SO-' || lpad(g::text, 4, '0'),
         case g % 5 when 0 then 'O''Brien' when 1 then 'Ann Lee' when 2 then 'Bob Marsh'
                    when 3 then 'Carla Diaz' else 'Dev Rao' end,
         'K' || ((g - 1) / 500 + 1), g % 7 + 1, g * 2, date '2025-01-01' + (g - 1) / 10
  from generate_series(1, 3000) g;
create table lvregion (city varchar(20) primary key, rname varchar(20));
insert into lvregion (city, rname) values
  ('K1', 'East'), ('K2', 'East'), ('K3', 'East'), ('K4', 'West'), ('K5', 'West'), ('K6', 'West');

insert into tstructs (name, caption, blobno, props) values
  ('lv_sale', 'Sales', 1, decode('b1020000789c9592c16ec23010447f05f10351481a2edb952a508f4855b9a3d5c6552339b8c41b54fe9e35c6d02abee414ef78e64d6207ecf9e0c91a84fb62c124af4bf1328c2c4b045ae1a7ca1e0a5d41f1b0b75c466bcb4f57345185f6ece358e9d8e03b591fa646091ad4b4e3a38bf9afced83622b68e173b1721bfbd3db42424971f839b6f1a88c50c50fcd381ca35961ad08792031481472fae37c304bfb96fcc2d58a58244d68e4e2e53be8a73d9d583ad61845306fb91a5ee467d918e73cc3a314f0149bd1b8f32a1bedde419e0fa760e75ac784915918e10ae5bcd667aa72a665a825cecbbdee43ea049f444fdf3e35d011752e928', 'hex')),
  ('lv_citysum', 'Sales by city', 1, decode('ec000000789c5d8e510ac2300c86af5276815207f325e665e0053cc08869c54107d26663bdbd2905753e25ff4fbe8f40dc269ea5e47541f8ee86492e9d64492b4b874027bc510cd9dc8ba92760b501fb0b7b768df2dc80f173473dc62d2bafb1d738e09562ae695089820855d3f0c71ca2ff37ec4b9c3c094979051c9f94882524b0871ec89dd129a0036c351e5f7c036fc1502f', 'hex')),
  ('lv_nolist', 'No list', 1, decode('ec000000789c5d8e510ac2300c86af5276815207f325e665e0053cc08869c54107d26663bdbd2905753e25ff4fbe8f40dc269ea5e47541f8ee86492e9d64492b4b874027bc510cd9dc8ba92760b501fb0b7b768df2dc80f173473dc62d2bafb1d738e09562ae695089820855d3f0c71ca2ff37ec4b9c3c094979051c9f94882524b0871ec89dd129a0036c351e5f7c036fc1502f', 'hex')),
  ('lv_token', 'Token list', 1, decode('e1000000789c5d8e490ac3300c45af527201e306d28daa4da027e83e08d9a1a6ea80ad86e6f655624a8795f4c47f1f814c83decef18af0de364cba6fb4687eb03608b4c5e37a9754149c21b88f15d8572170cdf649e79aa216652a24d1b035ecf0405216eaacc24404b670d5c71425fc373c2f320452d2f91eb13f5126d698c1fddc81fc0ebd0936c02d8ddf0fbe00840a4b8c', 'hex'));
