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
  ('lv_sale', 'Sales', 1, decode('3e03000078da9593c14ec3300c865fa5da81235dd7d21d0896d010c74908c475b2d20c22a50d6bdcc2847877dca5d940cda5a7c6bfedef776255987ee7d02810e3219148770b72d4769216207005cf2c3b91f249a4e7f24a66beb492972a5f843998def930e7b08447346e884a267023775bd958dfbfd7ca541ef16065b2b51ef2559b5d858474fc50b079c71625a956a4ff7481d91a326ee00f93072808d939b2b56a27f8cd98986bb00a0681cc1e9a8e533e8b73d9f999cdcd200e11ec5394baed78102d63cc22300f03126bdb3534a1de9fe419e0e2f40e85b7b809169e0e62583717abe94e598cb80c72faa26b15bb4019e8810aa2d7ea73af0d45d6facaa9c4e7e6bd7e0edfd85489bb1e9fe8ea8d6e936cb9fc19ec733fca3a8c7219e0cf5ff00b31201931', 'hex')),
  ('lv_citysum', 'Sales by city', 1, decode('7b01000078da9590cd0ac23010845f25f4e045b0d4423db8dd4bc11710bc9635895a48459bb55ac477776bd0fa73f294ccee7c9321e0da5257dcf9538d30dc9526ce23f6dc9c34470834c52539ebd5ba53bd05629940fc0e1b9d04cae800142f1fa5e85a2fbcc85464860b72be5799840888d0c7047c535967be132eb52b0d317177b058eca821cdb681f8630e94cc3011400e88fb4484b6b2e74de5c4fc93be92950abbff1e49f14a7ba3fce4289d475b9ee7eaa6c6ea707cb44dd25064fa2c3254f8fcb13b0aaa80d3', 'hex')),
  ('lv_nolist', 'No list', 1, decode('ec000000789c5d8e510ac2300c86af5276815207f325e665e0053cc08869c54107d26663bdbd2905753e25ff4fbe8f40dc269ea5e47541f8ee86492e9d64492b4b874027bc510cd9dc8ba92760b501fb0b7b768df2dc80f173473dc62d2bafb1d738e09562ae695089820855d3f0c71ca2ff37ec4b9c3c094979051c9f94882524b0871ec89dd129a0036c351e5f7c036fc1502f', 'hex')),
  ('lv_token', 'Token list', 1, decode('e1000000789c5d8e490ac3300c45af527201e306d28daa4da027e83e08d9a1a6ea80ad86e6f655624a8795f4c47f1f814c83decef18af0de364cba6fb4687eb03608b4c5e37a9754149c21b88f15d8572170cdf649e79aa216652a24d1b035ecf0405216eaacc24404b670d5c71425fc373c2f320452d2f91eb13f5126d698c1fddc81fc0ebd0936c02d8ddf0fbe00840a4b8c', 'hex'));
